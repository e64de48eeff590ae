/* Speaks one sentence into a WAV file with a flite voice:
 *   lumra-say VOICE OUT.wav SENTENCE
 * VOICE is slt, rms, awb or kal16. The sentence is one argument, never
 * parsed for options. A program of its own, so the app runs it with a time
 * limit and nothing the synthesizer does reaches the app. */
#include <stdio.h>
#include <string.h>

#include <flite/flite.h>

/* The voices' makers, which Debian's headers leave out. */
cst_voice *register_cmu_us_slt(const char *voxdir);
cst_voice *register_cmu_us_rms(const char *voxdir);
cst_voice *register_cmu_us_awb(const char *voxdir);
cst_voice *register_cmu_us_kal16(const char *voxdir);

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: lumra-say slt|rms|awb|kal16 OUT.wav SENTENCE\n");
        return 64;
    }
    flite_init();
    cst_voice *voice = NULL;
    if (strcmp(argv[1], "slt") == 0) voice = register_cmu_us_slt(NULL);
    else if (strcmp(argv[1], "rms") == 0) voice = register_cmu_us_rms(NULL);
    else if (strcmp(argv[1], "awb") == 0) voice = register_cmu_us_awb(NULL);
    else if (strcmp(argv[1], "kal16") == 0) voice = register_cmu_us_kal16(NULL);
    if (!voice) {
        fprintf(stderr, "unknown voice %s\n", argv[1]);
        return 64;
    }
    return flite_text_to_speech(argv[3], voice, argv[2]) > 0 ? 0 : 1;
}
