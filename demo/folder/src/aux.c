/* Serial port helpers. DOS reserves the name AUX (with any extension)
 * for the first serial port, so this file cannot keep its name there. */
#include <dos.h>

int aux_ready(void)
{
    union REGS r;
    r.h.ah = 3;      /* BIOS: serial port status */
    r.x.dx = 0;      /* COM1 */
    int86(0x14, &r, &r);
    return (r.h.ah & 0x20) != 0;
}
