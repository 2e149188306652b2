// Readers of this build; replaced as the readers arrive.
