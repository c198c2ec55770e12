#pragma once
// The clinic data as it was when sync was turned off here ("Nuvem/sinc-desligada.json"), so that
// what changed while it was off travels as this computer's changes at the next join; and the
// forgetting of the registration state after this computer's data was replaced on its own.

// Writes the snapshot of the synced records (computer-only "config" records aside) unless one
// exists; a failure is logged and turning off goes on. The caller holds sincTrava.
void scGuardarDesligada();
// Registers every record that changed since the snapshot as a change of this computer and
// removes the snapshot; the number registered. A damaged snapshot is set aside under a
// "-ilegivel-" name and nothing is registered. The caller holds sincTrava and loaded the state.
long long scMudancasDoIntervalo();
// Drops the snapshot, the marks and the part metadata, so that at the next join the account's
// version wins and the local one is set aside. Takes sincTrava.
void scDadosTrocadosSoAqui();
