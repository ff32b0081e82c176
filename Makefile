# Thin wrappers over scripts/.
.PHONY: deps build run test bench lint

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

lint:
	scripts/lint
