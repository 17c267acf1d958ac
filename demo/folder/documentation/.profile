# settings read by the example program at start
colour=yes
sound=no
