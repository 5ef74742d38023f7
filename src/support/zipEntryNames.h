#pragma once
// Names of entries inside the support archive: "/" between levels, never a "." or ".." level,
// and a "\" inside a file name (legal on Linux) written as "_" so that no unzip tool reads
// it as a separator.

#include <string>
#include <string_view>

// One level of an entry name: the name with every "\" replaced by "_".
std::string zipNameLevel(std::string_view name);

// prefix, "/" and name, each "/"-separated level of both cleaned as above; empty, "." and ".."
// levels are dropped. An empty prefix gives the name alone.
std::string joinZipName(std::string_view prefix, std::string_view name);
