# Links of the TavrelSettings library (included by its CMakeLists.txt).
target_link_libraries(TavrelSettings
  PUBLIC PlatformDefaults PlatformFoundation PlatformStore PlatformDependencies PlatformLogging
         QuorKit Qt6::Core Qt6::Gui Qt6::Widgets Qt6::DBus nlohmann_json::nlohmann_json)
