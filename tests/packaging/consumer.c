/* A program outside the project, built against an installed copy of the library. */
#include <stdio.h>
#include <string.h>

#include <tolmek.h>

int main(void) {
  const char* version = tolmek_version();
  printf("%s\n", version);
  return strstr(version, "Tolmek") == version ? 0 : 1;
}
