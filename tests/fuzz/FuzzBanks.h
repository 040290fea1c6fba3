// FuzzBanks: what a damaged instrument file still describes, built into a
// bank through the script API and released again, on one host with the
// module loaded for the whole process.
#ifndef VELMORA_TESTS_FUZZ_FUZZBANKS_H
#define VELMORA_TESTS_FUZZ_FUZZBANKS_H

#include "formats/BankBuilder.h"
#include "formats/FormatError.h"
#include "formats/InstrumentData.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

class FuzzBanks {
public:
    static void build(const velmora::formats::InstrumentData &data) {
        static vokhost::Host host;
        static vokhost::Module module(host, VELMORA_MODULE_PATH);
        if (!module.ok()) __builtin_trap();
        host.setConsoleEcho(false);
        try {
            velmora::formats::LoadedBank bank = velmora::formats::BankBuilder::build(host, data, "fuzz");
            velmora::formats::BankBuilder::release(host, bank);
        } catch (const velmora::formats::FormatError &) {
        }
        // Whatever was refused or released leaves nothing behind.
        if (host.liveObjectCount() != 0) __builtin_trap();
        host.takeConsole();
    }
};

#endif
