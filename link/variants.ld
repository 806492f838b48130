/* Read-only data that start-up touches but that has no symbol the start-up order could name,
   placed at the head of the read-only data, which start-up touches anyway, rather than where
   the archive order leaves it: the jump tables of the SSE4.2 string functions, which x86-64-v2
   processors run, and of the C library's parser of the glibc.cpu.hwcaps tunable, which reads
   them whenever that tunable is set. */
SECTIONS
{
  .rodata.variants : { *(.rodata.sse4.2) *libc.a:dl-sysdep.o(.rodata) }
}
INSERT BEFORE .rodata;
