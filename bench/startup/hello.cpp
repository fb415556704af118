// The baseline of bench/startup.py: the least a C++ program that prints
// with iostreams costs to start, linked as the program is.
#include <iostream>

int main() { std::cout << "hello\n"; }
