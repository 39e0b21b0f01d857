#!/usr/bin/env bash
# The end-to-end suite once more, on a second JACK implementation: PipeWire's JACK library
# (pipewire-jack, loaded through pw-jack), each test against a headless PipeWire daemon of
# its own (tests/support/process.cxx starts it, with a private runtime directory and its
# dummy driver held at the test's rate and period). Tests that need jackd's own tools say
# so and are skipped. Expects a build in build/ (scripts/test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/test-env.sh

bin=build/tests/vesko_e2e_tests
suites=$("$bin" --gtest_list_tests | grep -v '^ ' | tr -d '.' | paste -sd'|')
echo "== end-to-end tests on PipeWire ($(pipewire --version | tail -1))"
(cd build && VESKO_TEST_JACK=pipewire pw-jack ctest --output-on-failure -R "^($suites)\\." "$@")
