#include "station_api.h"

// Placeholders until the station API lands: every API path answers 404.
namespace {
Response not_found() { return {404, "text/plain", "not found\n"}; }
}  // namespace

Response status_response(const App&) { return not_found(); }
Response control_response(const App&, const std::string&) { return not_found(); }
Response log_response(const App&, const std::string&) { return not_found(); }
Response config_response(const App&) { return not_found(); }
Response offsets_response(const App&) { return not_found(); }
Response spectrum_response(const App&) { return not_found(); }
Response peaks_response(const App&) { return not_found(); }
std::string radiosondes_json(const App&) { return "[]"; }
