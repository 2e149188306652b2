// tmc-packet-dump FILE...: prints the packet dump of each file (see
// PacketDump.h), the way the golden tests store them.
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "PacketDump.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string dump;
        std::string error;
        if (!telvan::tools::DumpPackets(argv[i], dump, error)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            status = 1;
            continue;
        }
        std::fputs(dump.c_str(), stdout);
    }
    return status;
}
