#include "startup/sensors.h"

namespace vemlar::runtime {

pipeline::Sensors sensors(Application& app) { return pipeline::sensors_of(app.sensing, app.clock); }

}  // namespace vemlar::runtime
