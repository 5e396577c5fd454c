/* Forced at the top of every position-independent compile of the image. Under -fPIE an extern
 * declaration without hidden visibility reaches its object through the global offset table,
 * whose words hold link-time addresses that nothing corrects on the UEFI path. */
#pragma GCC visibility push(hidden)
