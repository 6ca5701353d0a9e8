/* Tiny-model layout of KESTO.COM. Offsets in the PSP's segment
   (CS = DS = ES = SS):
     0000 PSP | 0100 jump to the start-up, the resident part (what stays
     in memory while a program runs) with its stack | .text .rodata .data
     | .bss
     | stack (STACK_SIZE) | heap (up to HEAP_SIZE, what DOS grants)
   The file holds the bytes from 0100 to the end of .data; the rest is
   memory the start-up clears or the run uses. The link goes to ELF (so that
   --gc-sections works) and objcopy -O binary makes the .COM file. */
OUTPUT_ARCH(i386)
ENTRY(_start)
HEAP_SIZE  = DEFINED(HEAP_SIZE)  ? HEAP_SIZE  : 10000;
STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 10000;
/* The resident part's own stack: EXEC, the XMS and EMS drivers, DOS file
   calls and the hardware interrupts that come in meanwhile. */
RESIDENT_STACK = 144;
SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    KEEP(*(.text.resident))
    . += DEFINED(SwapMethod) ? RESIDENT_STACK : 0;
    ResidentStackTop = .;
    . = ALIGN(16);
    __resident_end = .;
    *(.text.unlikely .text.unlikely.*) *(.text.hot .text.hot.*)
    *(.text .text.*)
  }
  __resident_paragraphs = ABSOLUTE(__resident_end) / 16;
  .rodata : { *(.rodata .rodata.*) }
  /* The shell has no global constructors; a start-up that runs none must
     not link one. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "a global constructor needs code at start-up")
  .data : { *(.data .data.*) *(.data.rel.ro .data.rel.ro.*) }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }
  . = ALIGN(16);
  __stack_bottom = .;
  . = . + STACK_SIZE;
  . = ALIGN(16);
  __stack_top = .;
  __stack_paragraphs = __stack_top / 16;
  __heap_start = .;
  __heap_request = HEAP_SIZE;
  ASSERT(__heap_start + HEAP_SIZE <= 0x10000, "tiny model: program, stack and heap exceed 64 KiB")
  /DISCARD/ : { *(.eh_frame* .gcc_except_table* .comment .note* .gnu* .fini_array* .dtors*) }
}
