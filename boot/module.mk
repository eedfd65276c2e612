# Boot sequence: startup, the main sequence, the texts and the link layout.
# The loader image itself is added here once every subsystem it calls exists.
image: host
