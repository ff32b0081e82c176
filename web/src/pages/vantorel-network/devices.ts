// The samplers the community page filters and publishes for.
export const DEVICES = [
  { value: '', label: 'All EP devices' },
  { value: 'ep-133', label: 'EP-133 K.O. II' },
  { value: 'ep-1320', label: 'EP-1320 Medieval' },
  { value: 'ep-40', label: 'EP-40 Riddim' },
];
