/*
 * Parses what follows --list, builds an ApiListing over the host, and prints either the problems
 * --check finds or one reference text.
 */
#include "ListCommand.h"

#include <cstdio>

#include "lua/ApiListing.h"
#include "lua/ScriptRuntime.h"

namespace velmora {

int ListCommand::run(vokhost::Host &host, const std::vector<std::string> &args) {
    bool markdown = false, check = false;
    std::string name;
    for (const std::string &a : args) {
        if (a == "--markdown") {
            markdown = true;
        } else if (a == "--check") {
            check = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "velmora: unknown option %s for --list\n", a.c_str());
            return 2;
        } else if (name.empty()) {
            // A name is taken once; a second non-empty word ends in the error below.
            name = a;
        } else {
            std::fprintf(stderr, "velmora: --list takes one name\n");
            return 2;
        }
    }
    const ApiListing listing(host, ApiReference::builtIn());
    // --check comes first: a name or --markdown given with it has no effect.
    if (check) {
        // The bindings a script would see, to compare the descriptions with.
        ScriptRuntime runtime(host);
        const std::vector<std::string> problems = listing.problems(runtime.state());
        for (const std::string &p : problems) std::printf("%s\n", p.c_str());
        return problems.empty() ? 0 : 1;
    }
    try {
        // --markdown wins over a name; without either the overview is printed.
        const std::string text = markdown ? listing.markdown() : name.empty() ? listing.overview() : listing.describe(name);
        std::fputs(text.c_str(), stdout);
    } catch (const ApiListing::UnknownName &e) {
        // Only describe is given a name from the user, so a mistyped one ends here with the status
        // of a usage error.
        std::fprintf(stderr, "velmora: %s\n", e.what());
        return 2;
    }
    return 0;
}

}  // namespace velmora
