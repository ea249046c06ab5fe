// The start-up floor: a C++ program that prints one line.
#include <iostream>

int main() {
  std::cout << "orvcli dev\n";
  return 0;
}
