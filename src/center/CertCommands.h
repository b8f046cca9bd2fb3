#pragma once
// The operator's commands that make a TLS network's certificates:
//   tarnwick-center init-ca DIR --host NAME [--host NAME ...] [--days N]
//   tarnwick-center issue DIR NODE [--out OUTDIR] [--days N] [--backdate N] [--host NAME ...]
#include <optional>
#include <string>
#include <vector>

// When words[1] names one of the commands, runs it and returns its exit status (0 done,
// 1 failed, 2 bad usage); otherwise nothing. words[0] is the program name.
std::optional<int> runCertCommand(const std::vector<std::string>& words);
// The commands' part of --help.
std::string certCommandsUsage();
