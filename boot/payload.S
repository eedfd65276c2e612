// The payload, taken whole from the file the image build names.
    .section .payload, "a", @progbits
    .incbin PAYLOAD_FILE
