// Kelvarion: the window program. Started without the marker argument it hands over to
// the launcher, which starts it again with administrator rights.
#include "wizard/application.h"
#include "wizard/program_entry.h"

int main(int argc, char** argv) {
    if (chooseEntry(argc, argv, CheckOSV()) == Entry::handOver) {
        runScript();
        return 0;
    }
    return runApplication(argc, argv);
}
