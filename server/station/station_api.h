#pragma once
// The station API. Each handler builds the one response of its request;
// handle_client sends it.
#include <string>

#include "app.h"
#include "http/http.h"

Response status_response(const App& app);
// action is "start", "stop" or "restart"; the router has checked the method.
Response control_response(const App& app, const std::string& action);
Response log_response(const App& app, const std::string& query);
Response config_response(const App& app);
Response offsets_response(const App& app);
Response spectrum_response(const App& app);
Response peaks_response(const App& app);
Response uploads_response(const App& app);
std::string radiosondes_json(const App& app);
