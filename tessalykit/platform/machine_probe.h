#pragma once
// What the AI environment check asks of the computer: the operating system,
// the logical processors, the total physical memory and the graphics adapters.
// The adapters are read from the kernel's DRM class folder under a root that
// tests replace with a tree of their own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tessalykit/ai_environment.h"

namespace tessalykit::platform {

namespace fs = std::filesystem;

// Page size times the number of physical pages; 0 when unknown.
std::uint64_t total_memory_bytes();

// Processors online; 0 when unknown.
unsigned logical_cpus();

// "Linux-6.1.0-18-amd64-x86_64-with-glibc2.36": kernel, release, machine and C
// library, as uname and glibc report them.
std::string os_description();

// One name per graphics card under <root>/sys/class/drm ("card0", "card1", ...
// in number order; their connectors and render nodes are not cards). A PCI card
// is named by the PCI ID database (<root>/usr/share/misc/pci.ids or
// <root>/usr/share/hwdata/pci.ids), vendor then device ("NVIDIA Corporation
// TU106 [GeForce RTX 2060]"); without an entry there, by a known vendor's name
// and the ids ("NVIDIA 10de:1f08"). A card that is no PCI device is named by
// its kernel driver. Nothing when the folder is missing.
std::vector<std::string> graphics_adapters(const fs::path& root = "/");

// All of the above.
ai_env::MachineFacts probe_machine(const fs::path& root = "/");

}  // namespace tessalykit::platform
