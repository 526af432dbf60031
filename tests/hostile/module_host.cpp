#include "tests/hostile/module_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string ArgumentValue(int argc, char **argv, const char *name, const std::string &fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

PluginModule LoadModuleOrExit(const std::string &path)
{
    PluginModule module;
    std::string error;
    if (!LoadPluginModule(path.c_str(), &module, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    return module;
}
