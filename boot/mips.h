// The MIPS32 (24Kc) hardware numbers the loader uses: the coprocessor-0
// registers, the Status and Config bits it sets or clears, and the cache
// operations. Plain macros, so that startup (assembly), the C++ code and the
// host tests read the same definitions. In assembly a register is written
// $CP0_STATUS (the preprocessor expands the name after the $).
#ifndef BOOT_MIPS_H
#define BOOT_MIPS_H

// Coprocessor-0 registers (select 0).
#define CP0_COUNT    9
#define CP0_COMPARE  11
#define CP0_STATUS   12
#define CP0_CAUSE    13
#define CP0_CONFIG   16
#define CP0_WATCHLO  18
#define CP0_WATCHHI  19

// Status.
#define ST0_IE       0x00000001  // interrupt enable
#define ST0_EXL      0x00000002  // exception level
#define ST0_ERL      0x00000004  // error level
#define ST0_KSU      0x00000018  // mode: 0 is kernel
#define ST0_CU0      0x10000000  // coprocessor 0 usable in user mode
// The low bits startup clears: kernel mode, no exception or error level,
// interrupts off.
#define ST0_MODE_BITS (ST0_KSU | ST0_ERL | ST0_EXL | ST0_IE)

// Config: the kseg0 cache attribute.
#define CONF_K0             0x00000007  // the field
#define CONF_K0_WRITE_BACK  3           // cacheable, non-coherent, write-back

// Cache operations (the op field of the cache instruction).
#define CACHE_HIT_INVALIDATE_I     0x10  // Hit Invalidate, I-cache
#define CACHE_HIT_WRITEBACK_INV_D  0x15  // Hit Writeback Invalidate, D-cache

#endif
