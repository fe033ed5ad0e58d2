// Enters the factory of every controller that the application makes by identifier into a registry.
// Each controller adds its one line to standard_controllers.cpp when it lands.
#pragma once

class ControllerRegistry;

void registerStandardControllers(ControllerRegistry& registry);
