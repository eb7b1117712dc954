/*
 * Hands the command line to RunVelora, whose result becomes the exit status.
 */
#include "ui/Application.h"

int main(int argc, char** argv) {
    return RunVelora(argc, argv);
}
