# The launcher window: Qt 6 Widgets and WebEngine, in a library of its own so
# that zarnapp stays free of Qt. The launcher executable and the window tests
# link it; the pictures are compiled in as resources.
add_library(zarnwindow STATIC
  CExplorer2.cpp
  CZarnLauncherApp.cpp
  CZarnLauncherDlg.cpp
  LauncherResources.cpp
  MyButton.cpp
  StartupReport.cpp
)
# Compiled into every program that links the window (see the file).
target_sources(zarnwindow INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/WebEngineSanitizerDefaults.cpp)
set_target_properties(zarnwindow PROPERTIES AUTOMOC ON)
target_link_libraries(zarnwindow PUBLIC zarnapp Qt6::Widgets Qt6::WebEngineWidgets PRIVATE zarnbuildsettings)

set(zarn_images ${CMAKE_SOURCE_DIR}/res/images)
set(zarn_resource_aliases
  "skin.png=bitmaps/133.png"
  "button-normal.png=bitmaps/137.png"
  "button-hot.png=bitmaps/138.png"
  "button-pressed.png=bitmaps/139.png"
  "zarn-launcher-16.png=icons/zarn-launcher-16.png"
  "zarn-launcher-32.png=icons/zarn-launcher-32.png"
  "zarn-launcher-48.png=icons/zarn-launcher-48.png"
  "zarn-launcher-128.png=icons/zarn-launcher-128.png"
)
set(zarn_resource_files)
foreach(entry IN LISTS zarn_resource_aliases)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 alias)
  set_source_files_properties(${zarn_images}/${file} PROPERTIES QT_RESOURCE_ALIAS ${alias})
  list(APPEND zarn_resource_files ${zarn_images}/${file})
endforeach()
qt_add_resources(zarnwindow launcher_pictures PREFIX / FILES ${zarn_resource_files})
