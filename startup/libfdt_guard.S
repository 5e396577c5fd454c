@ libfdt reads __stack_chk_guard through a global offset table word, and that word holds the
@ guard's link-time address until the start-up stage corrects the table. libfdt runs before
@ that correction on the boot-loader path (the RAM-start check) and in an image that the
@ firmware loaded anywhere and relocated not at all (the EFI stub). Around such calls the
@ slot is pointed at the guard's run address and then given its link-time value back, so
@ that the stage's uniform correction of every table word stays right.
@
@   std::uint32_t libfdt_guard_slot_enter();          returns the slot's previous value
@   void libfdt_guard_slot_leave(std::uint32_t saved);
@
@ Both follow the procedure-call standard, change only r0 to r2 and use no stack.

#include "startup_asm.inc"

        .section .startup.libfdt_guard, "ax", %progbits

@ r1 = run address of the guard's slot. Changes r2.
        .macro guard_slot_address
        ldr r1, 1f
0:      add r1, pc, r1                          @ run address of _GLOBAL_OFFSET_TABLE_
        ldr r2, 2f
        add r1, r1, r2
        b 3f
1:      .word _GLOBAL_OFFSET_TABLE_ - (0b + 8)
2:      .word __stack_chk_guard(GOT)            @ the slot's offset from the table base
3:
        .endm

routine libfdt_guard_slot_enter
        guard_slot_address
        ldr r0, [r1]
        ldr r2, 1f
0:      add r2, pc, r2
        str r2, [r1]
        mov pc, lr
1:      .word __stack_chk_guard - (0b + 8)
end_routine libfdt_guard_slot_enter

routine libfdt_guard_slot_leave
        guard_slot_address
        str r0, [r1]
        mov pc, lr
end_routine libfdt_guard_slot_leave
