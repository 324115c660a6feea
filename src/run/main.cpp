// kalmur: sorts the units of a text file by a key taken from each unit's own text.

#include "run/run.h"

int main(int argc, char** argv) { return kalmur::run_kalmur(argc, argv); }
