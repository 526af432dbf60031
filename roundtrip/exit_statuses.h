// The exit statuses of every front end, in one table, as their --help and
// man pages list them. 0, 1 and 2 mean the same in every program; 3 and 4
// are each program's own.
#pragma once

constexpr int kExitSuccess = 0;
// The input is refused: the archive (zelpine-host, zelpine-mount), or the
// archive, folder or manifest zelpine-pack is given.
constexpr int kExitRefused = 1;
constexpr int kExitArchiveFailure = kExitRefused;
// The command line is wrong.
constexpr int kExitUsage = 2;
// zelpine-host: the plug-in cannot be loaded or does not answer.
constexpr int kExitModuleFailure = 3;
// zelpine-pack: the unpack wrote every entry but those whose bytes do not
// lie in the archive.
constexpr int kExitIncomplete = 3;
// zelpine-mount: the mount point is missing, not a folder or not empty.
constexpr int kExitMountPointFailure = 3;
// zelpine-host, zelpine-pack: a file or folder cannot be written.
constexpr int kExitOutputFailure = 4;
// zelpine-mount: FUSE is missing or the mount failed.
constexpr int kExitNoFuse = 4;
// Ctrl-C or Ctrl-Break on Windows, the status a shell gives a program that
// SIGINT ended. On Linux the host ends by the signal itself.
constexpr int kExitInterrupted = 130;
