// The driver's arithmetic: where the payload starts after the stub.
#include <gtest/gtest.h>

#include "driver/driver.h"

namespace {

TEST(PayloadOffset, FromTheMzHeader) {
  struct Case {
    uint16_t last_page, pages;
    uint32_t want;
  } cases[] = {
      {62, 56, 28222}, {0, 56, 28672}, {0, 2, 1024}, {1, 1, 1}, {511, 200, 199 * 512 + 511},
      {0, 65535, 65535u * 512},
  };
  for (const Case& c : cases) {
    uint8_t header[6] = {'M', 'Z', (uint8_t)c.last_page, (uint8_t)(c.last_page >> 8),
                         (uint8_t)c.pages, (uint8_t)(c.pages >> 8)};
    EXPECT_EQ(compute_payload_offset(header), c.want) << c.last_page << " " << c.pages;
  }
}

}  // namespace
