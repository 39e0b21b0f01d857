# One static library for each layer of src/, lowest first. Each library's only include root
# is its own folder, and it sees the folders of the layers it links: a header of a layer it
# may not use is not found. ARCHITECTURE.md says which layer may use which.
#
# Included by the root CMakeLists.txt (not a subdirectory), so that per-file options set
# there and in fuzz/ reach these targets.

function(vesko_layer name dir)
  # Not recursive: ui/ must not build ui/widgets/ a second time.
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cxx)
  list(FILTER sources EXCLUDE REGEX "/app/main\\.cxx$")
  add_library(vesko_${name} STATIC ${sources})
  target_include_directories(vesko_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src/${dir})
endfunction()

vesko_layer(base base)
target_link_libraries(vesko_base PUBLIC pthread m)

vesko_layer(bus bus)
target_link_libraries(vesko_bus PUBLIC vesko_base PkgConfig::JACK)

vesko_layer(maps maps)
target_link_libraries(vesko_maps PUBLIC vesko_base PRIVATE vesko_bus PkgConfig::CJSON)

vesko_layer(engine engine)
target_link_libraries(vesko_engine PUBLIC vesko_bus vesko_maps PkgConfig::JACK PRIVATE Ableton::Link)

# The interface's one way into the engine: the layers above see its requests, not the
# engine or the records behind them.
vesko_layer(requests requests)
target_link_libraries(vesko_requests PUBLIC vesko_maps PRIVATE vesko_engine vesko_bus)

vesko_layer(session session)
target_link_libraries(vesko_session PUBLIC vesko_requests vesko_base PkgConfig::LIBLO
  PRIVATE PkgConfig::SNDFILE PkgConfig::SAMPLERATE PkgConfig::CJSON)

vesko_layer(widgets ui/widgets)
target_link_libraries(vesko_widgets PUBLIC vesko_base fltk_cairo_flags PkgConfig::CAIRO
  ${X11_LIBRARIES})

vesko_layer(ui ui)
target_link_libraries(vesko_ui PUBLIC vesko_widgets vesko_session vesko_requests vesko_maps)
# Where the setup window finds the example maps: under the install prefix, or in the
# source tree when the binary runs from this build directory.
target_compile_definitions(vesko_ui PRIVATE
  VESKO_INSTALL_DATADIR="${CMAKE_INSTALL_FULL_DATADIR}"
  VESKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VESKO_BINARY_DIR="${CMAKE_BINARY_DIR}")

vesko_layer(app app)
target_link_libraries(vesko_app PUBLIC vesko_ui vesko_session vesko_requests vesko_engine
  vesko_bus vesko_maps vesko_base ${X11_Xpm_LIB} PRIVATE Ableton::Link)

# The engine's per-block loops are written to be vectorised; GCC vectorises a loop of
# unknown length at -O2 only with the dynamic cost model.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(src/engine/dbmeter.cxx src/engine/jack.cxx
    src/engine/jacksendreturn.cxx src/engine/looperclip.cxx src/engine/metronome.cxx
    src/engine/trackoutput.cxx PROPERTIES COMPILE_OPTIONS "-fvect-cost-model=dynamic")
endif()
