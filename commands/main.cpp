// velmora: runs Lua scripts against the velmora module.
//
//   velmora [--module PATH] SCRIPT.lua [ARGS...]
//   velmora [--module PATH] -e CODE [ARGS...]
//   velmora [--module PATH] --list [CLASS[.METHOD]] [--markdown] [--check]
//   velmora render|play|presets ... (RenderCommand, PlayCommand, PresetsCommand)
//
// Exit status (CommandError.h): 0 success, 1 the script failed, 2 usage
// error or a module or script that cannot be loaded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "CommandError.h"
#include "CommandOptions.h"
#include "ListCommand.h"
#include "PlayCommand.h"
#include "PresetsCommand.h"
#include "RenderCommand.h"
#include "lua/ScriptRuntime.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

#ifndef VELMORA_VERSION
// Used only when the build passes no VELMORA_VERSION of its own; --version then prints "unknown".
#define VELMORA_VERSION "unknown"
#endif

namespace {

using velmora::EXIT_FAILED;
using velmora::EXIT_USAGE;

// The stream is the caller's choice: --help prints to stdout as a normal result, a usage error to
// stderr, so it stays out of piped output.
void printUsage(FILE *out) {
    std::fputs(
        "usage: velmora [--module PATH] SCRIPT.lua [ARGS...]\n"
        "       velmora [--module PATH] -e CODE [ARGS...]\n"
        "       velmora [--module PATH] --list [NAME]\n"
        "       velmora render SONG.mid --instrument INST ... -o OUT.wav (velmora render --help)\n"
        "       velmora play --instrument INST ... (velmora play --help)\n"
        "       velmora presets FONT.sf2 (a SoundFont's presets)\n"
        "Runs a Lua script with the velmora module loaded ('-' reads the script\n"
        "from standard input).\n"
        "  --module PATH  the module to load (default: $VELMORA_MODULE, else the\n"
        "                 libvelmora.so beside this program)\n"
        "  -e CODE        run CODE instead of a script file\n"
        "  --list [NAME]  list the classes and functions scripts use, or describe\n"
        "                 one class (StSample) or method (StSample.startSampleBank)\n"
        "  --help         show this text\n"
        "  --version      show the version\n",
        out);
}

// Hands back the exit status, so that run() can report a problem and leave in one return
// statement.
int usageError(const std::string &message) {
    std::fprintf(stderr, "velmora: %s\n", message.c_str());
    printUsage(stderr);
    return EXIT_USAGE;
}

// F_OK tests only that the path exists; a file that cannot be read or loaded still counts.
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The libvelmora.so built beside this program, or installed in ../lib.
std::string defaultModulePath() {
    std::vector<char> buffer(4096);
    // readlink() writes no terminating zero, so the string below is built from the returned
    // length. If the link cannot be read, the directory stays "." and the module is looked for in
    // the working directory.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::string dir = ".";
    if (n > 0) {
        const std::string exe(buffer.data(), static_cast<size_t>(n));
        // For /opt/velmora/bin/velmora this leaves /opt/velmora/bin, giving
        // /opt/velmora/bin/libvelmora.so and /opt/velmora/bin/../lib/libvelmora.so as the
        // candidates.
        const size_t slash = exe.find_last_of('/');
        if (slash != std::string::npos) dir = exe.substr(0, slash);
    }
    const std::string beside = dir + "/libvelmora.so";
    const std::string installed = dir + "/../lib/libvelmora.so";
    // The copy beside the program wins when both exist. With neither, its path is returned all the
    // same, and the load error then names it.
    if (!exists(beside) && exists(installed)) return installed;
    return beside;
}

int run(int argc, char **argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // Subcommands are recognised only as the first argument: after --module PATH, the word
    // "render" is taken for a script name.
    if (args.size() > 1 && args[1] == "presets") return velmora::PresetsCommand::run(args);
    if (args.size() > 1 && (args[1] == "render" || args[1] == "play")) {
        const char *env = std::getenv("VELMORA_MODULE");
        // A VELMORA_MODULE that is set but empty counts as unset.
        const std::string module = env != nullptr && *env != '\0' ? env : defaultModulePath();
        return args[1] == "render" ? velmora::RenderCommand::run(args, module) : velmora::PlayCommand::run(args, module);
    }
    std::string modulePath;
    std::string code;
    bool haveCode = false;
    bool list = false;
    size_t i = 1;
    while (i < args.size()) {
        const std::string &a = args[i];
        bool isModule = false;
        try {
            isModule = velmora::CommandOptions::value(args, i, nullptr, "--module", modulePath, "a path");
            // The first test keeps a --module argument from being read as -e as well. haveCode is
            // assigned anew on each pass, so the loop has to stop as soon as it becomes true.
            haveCode = !isModule && a == "-e" &&
                       velmora::CommandOptions::value(args, i, "-e", nullptr, code, "a chunk of code");
        } catch (const velmora::CommandError &e) {
            return usageError(e.what());
        }
        if (isModule) {
            ++i;
        } else if (haveCode) {
            ++i;
            break;
        } else if (a == "--list") {
            // Whatever follows --list goes to ListCommand unparsed, so --module has to come before
            // it.
            list = true;
            ++i;
            break;
        } else if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return EXIT_SUCCESS;
        } else if (a == "--version" || a == "-v") {
            std::printf("velmora %s (%s)\n", VELMORA_VERSION, LUA_RELEASE);
            return EXIT_SUCCESS;
        } else if (a == "--") {
            // Ends the options, which lets a script whose name begins with a dash be run.
            ++i;
            // The size test lets a lone "-" through as the script, meaning standard input.
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            break;
        }
    }
    // Order of precedence: --module, then the environment, then the default path.
    if (modulePath.empty()) {
        const char *env = std::getenv("VELMORA_MODULE");
        modulePath = env != nullptr && *env != '\0' ? env : defaultModulePath();
    }

    // arg[0] is the script (or the code); the script's own arguments follow.
    int scriptIndex = 0;
    std::string script;
    if (haveCode) {
        // i is already past the code, so one back is the argument that takes the script's place.
        scriptIndex = static_cast<int>(i) - 1;
    } else if (!list) {
        // Checked before the module is loaded, so a bare "velmora" gets the usage text and not a
        // load error.
        if (i >= args.size()) return usageError("no script given");
        scriptIndex = static_cast<int>(i);
        script = args[i];
    }
    // Declared before the module that refers to it, and so destroyed after it.
    vokhost::Host host;
    vokhost::Module module(host, modulePath);
    if (!module.ok()) {
        std::fprintf(stderr, "velmora: cannot load the module %s: %s\n", modulePath.c_str(), module.error().c_str());
        return EXIT_USAGE;
    }
    if (list) {
        const int status = velmora::ListCommand::run(host, std::vector<std::string>(args.begin() + i, args.end()));
        module.unload();
        return status;
    }
    // For "velmora a.lua x y", scriptIndex is 1 and the script receives x and y.
    const std::vector<std::string> scriptArgs(args.begin() + scriptIndex + 1, args.end());
    const auto *counter = module.objectCounter();

    int status = EXIT_SUCCESS;
    {
        // The inner block ends the runtime's life before the live objects are counted and the
        // module is unloaded; otherwise objects the runtime still held could be counted as leaks.
        velmora::ScriptRuntime runtime(host, counter);
        runtime.setArguments(args, scriptIndex);
        std::string message;
        const velmora::ScriptRuntime::Status s = haveCode
                                                     ? runtime.runString(code, "=(command line)", scriptArgs, message)
                                                     : runtime.runFile(script, scriptArgs, message);
        // Pushes out the script's buffered output first, so that an error message on stderr
        // appears after it.
        std::fflush(stdout);
        if (s == velmora::ScriptRuntime::Status::UNREADABLE) {
            std::fprintf(stderr, "velmora: %s\n", message.c_str());
            status = EXIT_USAGE;
        } else if (s == velmora::ScriptRuntime::Status::FAILED) {
            std::fprintf(stderr, "velmora: %s\n", message.c_str());
            status = EXIT_FAILED;
        }
    }
    // What is left now belongs to nobody: the module lost track of it.
    if (const size_t left = host.liveObjectCount())
        std::fprintf(stderr, "velmora: warning: %zu objects were never deleted\n", left);
    // Leftover objects only cause a warning; the exit status remains the script's.
    module.unload();
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // Without this handler an escaping exception would end the process through std::terminate
        // instead of with a message and status 1.
        std::fprintf(stderr, "velmora: %s\n", e.what());
        return EXIT_FAILED;
    }
}
