# Checks the include graph that the library structure stands for, including headers whose
# inline code never shows up at link time:
#  - a platform folder never includes a folder above it in ROLES (lowest first);
#  - core never includes agent, app or platform/gui headers;
#  - the agent outside agent/gui never includes GUI headers (agent/gui, platform/gui, Widgets);
#  - outside the platform layer, no system header that offers OS calls is included.
# Usage: cmake -DSOURCE_DIR=<Sources> -DROLES="dispatch;base;…" -P CheckIncludeLayers.cmake
if(NOT SOURCE_DIR OR NOT ROLES)
  message(FATAL_ERROR "SOURCE_DIR and ROLES are required")
endif()

set(_widgets_headers "QtWidgets|QApplication|QWidget|QMenu|QMenuBar|QSystemTrayIcon|QDialog|QMessageBox|QMainWindow|QLabel|QPushButton|QFileDialog|QStyle|QLineEdit|QUiLoader")
# System headers with OS calls, and the Qt classes that stand for them (bus, processes,
# system information, standard folders).
set(_os_headers "unistd\\.h|fcntl\\.h|pwd\\.h|dirent\\.h|signal\\.h|csignal|sys/[a-z_/]+\\.h|QDBus[A-Za-z]*|QProcess|QSysInfo|QStandardPaths")
set(_faults "")

function(_tw_includes file out)
  file(STRINGS ${file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(${out} ${_lines} PARENT_SCOPE)
endfunction()

macro(_tw_fault file line why)
  file(RELATIVE_PATH _rel ${SOURCE_DIR} ${file})
  string(STRIP "${line}" _l)
  list(APPEND _faults "${_rel}: ${_l} (${why})")
endmacro()

# Platform folders: only the same folder or lower ones.
list(LENGTH ROLES _count)
math(EXPR _last "${_count} - 1")
foreach(_rank RANGE ${_last})
  list(GET ROLES ${_rank} _role)
  file(GLOB_RECURSE _files ${SOURCE_DIR}/platform/${_role}/*.h ${SOURCE_DIR}/platform/${_role}/*.cpp)
  foreach(_file ${_files})
    _tw_includes(${_file} _lines)
    foreach(_line ${_lines})
      if(_line MATCHES "\"(core|agent|app)/")
        _tw_fault(${_file} "${_line}" "the platform layer includes a program's code")
      elseif(_line MATCHES "\"platform/([a-z]+)/")
        list(FIND ROLES ${CMAKE_MATCH_1} _other)
        if(_other EQUAL -1)
          _tw_fault(${_file} "${_line}" "unknown platform folder")
        elseif(_other GREATER _rank)
          _tw_fault(${_file} "${_line}" "${_role} is below ${CMAKE_MATCH_1}")
        endif()
      elseif(NOT _role STREQUAL "gui" AND _line MATCHES "<(${_widgets_headers})[>/]")
        _tw_fault(${_file} "${_line}" "only platform/gui uses Qt Widgets")
      endif()
    endforeach()
  endforeach()
endforeach()

# Core and the agent's non-GUI code.
file(GLOB_RECURSE _core ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.cpp)
file(GLOB_RECURSE _agent ${SOURCE_DIR}/agent/*.h ${SOURCE_DIR}/agent/*.cpp)
list(FILTER _agent EXCLUDE REGEX "/agent/(gui/|main\\.cpp$)")
foreach(_file ${_core} ${_agent})
  _tw_includes(${_file} _lines)
  foreach(_line ${_lines})
    if(_file MATCHES "/core/" AND _line MATCHES "\"(agent|app)/")
      _tw_fault(${_file} "${_line}" "core includes a program's code")
    elseif(_line MATCHES "\"(platform|agent)/gui/" OR _line MATCHES "<(${_widgets_headers})[>/]")
      _tw_fault(${_file} "${_line}" "GUI code outside a GUI library")
    elseif(_line MATCHES "<(${_os_headers})>")
      _tw_fault(${_file} "${_line}" "OS calls belong in the platform layer")
    endif()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "Includes that break the layers:\n  ${_text}")
endif()
message(STATUS "Include layers hold")
