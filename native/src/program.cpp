/*
 * Passes the process arguments to app_main, whose result becomes the exit status.
 */
#include "src/main.h"

int main(int argc, char** argv) { return zavo::app_main(argc, argv); }
