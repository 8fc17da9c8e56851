# Links of the TavrelSettings library (included by its CMakeLists.txt).
target_link_libraries(TavrelSettings
  PUBLIC PlatformDefaults PlatformFoundation PlatformStore PlatformDependencies PlatformLogging
         QuorKit QuorKitPrivate_PermissionsKit QuorKitPrivate_QuorUILib
         QuorKitPrivate_SettingsKit QuorKitPrivate_HotKeyRecorder UserScriptService Qt6::Core Qt6::Gui Qt6::Widgets Qt6::DBus nlohmann_json::nlohmann_json)
pkg_check_modules(TAVREL_SETTINGS_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
target_link_libraries(TavrelSettings PRIVATE PkgConfig::TAVREL_SETTINGS_GIO)
