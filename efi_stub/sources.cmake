# Sources of efi_stub for the ARM image build.
