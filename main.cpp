// mailwick: the executable is only the program folder and the shell.
#include <cstdio>

int main() {
  std::fputs("Mailwick: not built yet\n", stderr);
  return 1;
}
