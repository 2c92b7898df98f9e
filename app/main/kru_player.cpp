// The player program: the process-wide set-up, then the player host's main
// function with the command line (UTF-8 on this platform).
#include "app/player_app.h"

int main(int argc, char** argv)
{
    // Static set-up of the engine's process-wide objects goes here, before
    // the host starts the engine.
    return playerMain(argc, argv);
}
