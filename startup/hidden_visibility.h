/* Forced at the top of every -fPIE compile for the target (cmake/target_flags.cmake: the image,
 * the test kernel and the target self-tests), and the one place that hides their declarations:
 * headers carry no visibility pragmas of their own. Under -fPIE an extern declaration without
 * hidden visibility reaches its object through the global offset table, whose words hold
 * link-time addresses that nothing corrects on the UEFI path; -fvisibility=hidden alone covers
 * only definitions. */
#pragma GCC visibility push(hidden)
