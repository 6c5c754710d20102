# Convenience wrapper over the CMake presets.
.PHONY: run test tsan bench
run:
	scripts/run-example.sh
test:
	scripts/test.sh
tsan:
	scripts/build.sh tsan && ctest --preset tsan
bench:
	scripts/bench.sh
