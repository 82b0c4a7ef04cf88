// Kelvarion: the window program. Started without the marker argument it hands over to
// the launcher, which starts it again with administrator rights; so started it takes no
// other argument and none of the user's plugins.
#include "wizard/application.h"
#include "wizard/program_entry.h"

int main(int argc, char** argv) {
    if (chooseEntry(argc, argv) == Entry::handOver) {
        runScript();
        return 0;
    }
    if (const auto refused = prepareElevatedStart(argc, argv)) return *refused;
    return runApplication(argc, argv);
}
