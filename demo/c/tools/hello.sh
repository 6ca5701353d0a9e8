#!/bin/sh
# A host program: what it sees of the line and of the directory.
echo "Hello from the host. Arguments: $*"
echo "Working directory: $(pwd)"
