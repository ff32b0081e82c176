# Thin wrappers over scripts/.
.PHONY: deps build run test bench

deps:
	scripts/install-deps

build:
	scripts/build

run:
	scripts/run

test:
	scripts/test

bench:
	scripts/bench
