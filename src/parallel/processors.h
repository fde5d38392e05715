// How many threads this process can run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessmar::parallel {

/// The CPUs of the affinity mask, capped by the cgroup's CPU quota (v2
/// "cpu.max", v1 "cpu.cfs_quota_us" over "cpu.cfs_period_us") rounded up;
/// 1 when the host tells neither.
std::uint64_t available_processors();

/// The CPUs a quota grants: quota over period rounded up, none for "max",
/// an unset (negative) quota or text that does not read.
std::optional<std::uint64_t> quota_processors(std::string_view quota, std::string_view period);

}  // namespace tessmar::parallel
