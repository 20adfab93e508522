# Velmora's main window and its two result pages, over the wrappers of the ui library.
# Included from ui/CMakeLists.txt.
add_library(velmora_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DetailsResultsPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FolderCompletion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PostedCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultsPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SummaryResultsPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TokenKeeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmoraDialog.cpp
)
target_link_libraries(velmora_ui PUBLIC ui tester windows_services windows_settings windows_gui
                                        gui)
