# velmora: `make test` builds and tests every variant, `make demo` renders
# the demo. Both install the Debian packages the build needs when missing.

JOBS := $(shell nproc)
PACKAGES := cmake make g++ g++-multilib pkg-config libgtest-dev libbenchmark-dev liblua5.4-dev libsndfile1-dev \
	libjack-jackd2-dev jackd2
# The SoundFont the format tests and the SoundFont example play, and the
# SF3 (Ogg Vorbis samples) the format tests smoke-test.
PACKAGES += timgm6mb-soundfont musescore-general-soundfont-small
# The LV2 plugin: its headers to build it; lilv for the tests' host,
# lv2ls and lv2info, sord_validate (under lv2_validate) and jalv to test it.
PACKAGES += lv2-dev liblilv-dev lilv-utils sordi jalv
CMAKE_COMMON := -DCMAKE_BUILD_TYPE=Release

VARIANTS := release m32 asan tsan nosimd
CONFIG_release :=
CONFIG_m32 := -DVELMORA_LUA=OFF -DVELMORA_BENCH=OFF "-DCMAKE_C_FLAGS=-m32 -msse2 -mfpmath=sse" \
	"-DCMAKE_CXX_FLAGS=-m32 -msse2 -mfpmath=sse" \
	-DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32
CONFIG_asan := -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Threads: the module's suites under ThreadSanitizer, and the call fuzzer with
# a render thread (the only part of the Lua layer built here; the command runs
# single-threaded and is left out).
CONFIG_tsan := -DVELMORA_TSAN=ON -DVELMORA_LUA=OFF -DVELMORA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The render loops' scalar stand-in for SSE: the module and its unit suite
# only, and of those the golden renders, which must keep every bit.
CONFIG_nosimd := -DVELMORA_SIMD=OFF -DVELMORA_LUA=OFF -DVELMORA_BENCH=OFF
TARGETS_nosimd := --target velmora velmora_tests
TESTS_nosimd := -R '^GoldenRender'

.PHONY: all deps build test demo install build-command bench bench-midi bench-songs bench-effects bench-live fuzz clean $(addprefix build-,$(VARIANTS)) $(addprefix test-,$(VARIANTS))

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "missing packages; run:"; echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

define VARIANT_RULES
build-$(1): deps
	cmake -S . -B build/$(1) $$(CMAKE_COMMON) $$(CONFIG_$(1)) -DVELMORA_WERROR=ON > /dev/null
	cmake --build build/$(1) -j $$(JOBS) $$(TARGETS_$(1))

test-$(1): build-$(1)
	cd build/$(1) && ctest --output-on-failure -j $$(JOBS) $$(TESTS_$(1))
endef
$(foreach v,$(VARIANTS),$(eval $(call VARIANT_RULES,$(v))))

build: build-release

test: $(addprefix test-,$(VARIANTS))

# Only what the demo and an installation need: the module, the host
# library, the command, the C++ API and the LV2 plugin (no test suites, no
# benchmarks).
build-command: deps
	cmake -S . -B build/release $(CMAKE_COMMON) $(CONFIG_release) > /dev/null
	cmake --build build/release -j $(JOBS) --target velmora vokhost velmora_command velmora_api velmora_lv2

demo: build-command
	build/release/velmora examples/demo.lua

# make install [PREFIX=/usr/local] [DESTDIR=]
PREFIX ?= /usr/local
install: build-command
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# The benchmarks: the suites of directly driven voices and of the player,
# the comparison with FluidSynth (a benchmark-only dependency; TimGM6mb's
# church organ at 64 voices, then at 256, where FluidSynth is faster), then the
# same MIDI song rendered by both, SoundFont generators one by one, and the
# loading table (velmora play and FluidSynth on a dummy JACK server, with
# TimGM6mb, FluidR3_GM and the full, uncompressed MuseScore General).
bench: PACKAGES += libfluidsynth-dev fluidsynth timgm6mb-soundfont jackd2 fluid-soundfont-gm \
	musescore-general-soundfont-lossless
bench: build-release
	build/release/bench/velmora_direct_bench
	@if [ -x build/release/bench/velmora_bench ]; then build/release/bench/velmora_bench; fi
	build/release/bench/velmora_compare
	build/release/bench/velmora_compare --voices 256
	bench/midi_vs_fluidsynth.sh
	bench/sf2_vs_fluidsynth.sh
	bench/load_vs_fluidsynth.sh
	bench/filter_vs_fluidsynth.sh
	bench/effects_vs_fluidsynth.sh

# velmora render beside FluidSynth's fast renderer (not part of make test).
BENCH_MIDI_PACKAGES := fluidsynth timgm6mb-soundfont
bench-midi: build-release
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_MIDI_PACKAGES)"
	bench/midi_vs_fluidsynth.sh

# Real songs beside FluidSynth (planetblupi's MIDI files with three fonts;
# not part of make test).
BENCH_SONGS_PACKAGES := fluidsynth timgm6mb-soundfont fluid-soundfont-gm musescore-general-soundfont-small \
	musescore-general-soundfont-lossless planetblupi-music-midi
bench-songs: build-release
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_SONGS_PACKAGES)"
	bench/songs_vs_fluidsynth.sh

# The reverb and the chorus beside FluidSynth's at its defaults: a song's
# loudness and a staccato note's reverb decay (not part of make test).
BENCH_EFFECTS_PACKAGES := fluidsynth timgm6mb-soundfont
bench-effects: build-release
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_EFFECTS_PACKAGES)"
	bench/effects_vs_fluidsynth.sh

# velmora play on a private dummy JACK server under a MIDI flood (FluidR3
# at 3,000 events/s, TimGM6mb at 6,000): xruns and the callback's load.
# The same flood offline, for profiles: build/release/bench/live/velmora_flood_offline.
BENCH_LIVE_PACKAGES := jackd2 fluid-soundfont-gm timgm6mb-soundfont
bench-live: build-release
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_LIVE_PACKAGES)"
	bench/live_flood.sh

# A long fuzzing campaign on every core: clang's libFuzzer for the parsers,
# the script-call fuzzer beside them, all under ASan and UBSan.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= $(JOBS)
fuzz: PACKAGES += clang libclang-rt-14-dev
fuzz: deps
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DVELMORA_SANITIZE=ON -DVELMORA_LIBFUZZER=ON -DVELMORA_BENCH=OFF > /dev/null
	cmake --build build/fuzz -j $(JOBS) --target velmora velmora_command velmora_callfuzz \
		$(basename $(notdir $(wildcard tests/fuzz/fuzz_*.cpp)))
	sh tests/fuzz/campaign.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build

# The API reference, from the descriptions (*.api) and the reflection tables.
.PHONY: docs
docs: build-release
	build/release/velmora --list --markdown > docs/api.md
