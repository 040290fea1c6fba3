/*
 * Reads a SoundFont's presets and prints them sorted, without a host or module; run checks the
 * arguments, and list does the work, with CommandSession::guard reporting the errors of both.
 */
#include "PresetsCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "CommandSession.h"
#include "formats/Sf2Loader.h"

namespace velmora {

namespace {

void printUsage(std::FILE *out) {
    std::fputs("usage: velmora presets FONT.sf2\n"
               "Lists the presets of a SoundFont (SF2 or SF3): bank-program and name, one a line.\n"
               "Bank 128 holds the drum kits. --program CH=BANK:PROG of velmora render and play\n"
               "picks one.\n",
               out);
}

int list(const std::string &path) {
    std::vector<formats::Sf2Preset> presets;
    try {
        presets = formats::Sf2Loader::presets(path);
    } catch (const formats::FormatError &e) {
        // Rethrown as a CommandError with EXIT_FAILED, so an unreadable font does not bring up the
        // usage.
        throw CommandError(e.what(), EXIT_FAILED);
    }
    // Compares banks first, then programs, so 000-127 comes before 001-000. The stable sort leaves
    // presets with equal numbers in the order the loader gave them.
    std::stable_sort(presets.begin(), presets.end(), [](const formats::Sf2Preset &a, const formats::Sf2Preset &b) {
        return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
    });
    for (const formats::Sf2Preset &p : presets) std::printf("%03d-%03d %s\n", p.bank, p.program, p.name.c_str());
    return EXIT_SUCCESS;
}

}  // namespace

int PresetsCommand::run(const std::vector<std::string> &args) {
    return CommandSession::guard("velmora presets", printUsage, [&] {
        std::string font;
        for (size_t i = 2; i < args.size(); ++i) {
            const std::string &a = args[i];
            if (a == "--help" || a == "-h") {
                printUsage(stdout);
                return EXIT_SUCCESS;
            }
            // A lone "-" is not an option and is taken as a file name.
            if (a.size() > 1 && a[0] == '-') throw CommandError("unknown option " + a, EXIT_USAGE);
            if (!font.empty())
                throw CommandError("more than one font given (" + font + ", " + a + ")", EXIT_USAGE);
            font = a;
        }
        if (font.empty()) throw CommandError("no font given", EXIT_USAGE);
        return list(font);
    });
}

}  // namespace velmora
