// The launcher's build identity, as get_launcher_build_info reports it and the log export's header shows it.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace launcher::settings {

struct BuildInfo {
  std::string_view product_name;
  std::string_view version;
  std::string_view build_id;
  std::string_view channel;
  std::string_view environment;
};

// {"productName", "version", "buildId", "channel", "environment"}, in that order.
inline nlohmann::ordered_json build_info_json(const BuildInfo& info) {
  return {{"productName", info.product_name},
          {"version", info.version},
          {"buildId", info.build_id},
          {"channel", info.channel},
          {"environment", info.environment}};
}

// "{product} {version} ({build id}) {environment}" and a line feed; the channel is not part of it.
inline std::string log_export_header(const BuildInfo& info) {
  return fmt::format("{} {} ({}) {}\n", info.product_name, info.version, info.build_id, info.environment);
}

}  // namespace launcher::settings
