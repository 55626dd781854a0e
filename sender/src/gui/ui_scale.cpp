/*
 * Keeps the single scale that points() multiplies by, 1 until it is set.
 */
#include "gui/ui_scale.hpp"

namespace loudnest {
namespace {

float current_scale = 1.0f;

}  // namespace

float ui_scale() { return current_scale; }

void set_ui_scale(float units_per_point) { current_scale = units_per_point; }

}  // namespace loudnest
