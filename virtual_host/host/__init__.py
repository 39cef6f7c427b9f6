"""What the host's two modules, `Wheelhand` and `Live_Graph` (top-level beside this package, as a
real host has them), stand on: the virtual clock, the output folder and the CSV rules.  Nothing here
imports anything of the virtual host's."""
