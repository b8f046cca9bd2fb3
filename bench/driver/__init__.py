"""The relay benchmark's driver: starts every relay path, runs the load generators
through each and reports the figures side by side."""
