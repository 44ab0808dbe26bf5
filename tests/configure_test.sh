#!/bin/sh
# Configures the project in a folder of its own as if nlohmann-json and
# GoogleTest were not installed: that must succeed and name what it leaves out.
#   configure_test.sh <cmake> <source folder> <build folder>
cmake=$1 source=$2 build=$3
rm -rf "$build"
if ! out=$("$cmake" -S "$source" -B "$build" -DTARV_BUILD_FUZZ=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1); then
  echo "$out"
  echo "configure failed"
  exit 1
fi
for line in "json_bench left out" "Tests left out: GoogleTest"; do
  if ! echo "$out" | grep -q "$line"; then
    echo "$out"
    echo "missing: $line"
    exit 1
  fi
done
rm -rf "$build"
