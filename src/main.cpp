/*
 * Passes the command-line arguments to wWinMain and returns its result as the exit status.
 */
#include "app/qvWrenfold_Main.h"

int main(int argc, char* argv[]) { return wWinMain(argc, argv); }
