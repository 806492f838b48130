/* Read-only data of the string functions' processor-specific variants that has no symbol the
   start-up order could name: the jump tables of the SSE4.2 functions, which the x86-64-v2
   processors run at start-up. Placed at the head of the read-only data, which start-up
   touches anyway, rather than wherever the archive order leaves it. */
SECTIONS
{
  .rodata.variants : { *(.rodata.sse4.2) }
}
INSERT BEFORE .rodata;
