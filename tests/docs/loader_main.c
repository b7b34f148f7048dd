/* Calls the loader of docs/hosts.md, as a Windows host would, and filters the README's C example's
 * prices through what it returns: the output must be the C example's. */
#include <stdint.h>
#include <stdio.h>

typedef void(__cdecl *QuorvelFn)(const float *, int32_t, int32_t, float *);
QuorvelFn load_quorvel(void);

int main(void) {
  const float prices[6] = {100.0f, 101.5f, 101.0f, 102.25f, 103.0f, 102.5f};
  float smooth[6];
  QuorvelFn filter = load_quorvel();
  if (filter == NULL) {
    fprintf(stderr, "load_quorvel() found no Quorvel in Quorvel.dll\n");
    return 1;
  }
  filter(prices, 20, 6, smooth);
  for (int i = 0; i < 6; ++i) printf("%.9g\n", smooth[i]);
  return 0;
}
