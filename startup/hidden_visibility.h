/* Forced at the top of every -fPIE compile for the target (cmake/target_flags.cmake). Under
 * -fPIE an extern declaration without hidden visibility reaches its object through the global
 * offset table, whose words hold link-time addresses that nothing corrects on the UEFI path. */
#pragma GCC visibility push(hidden)
